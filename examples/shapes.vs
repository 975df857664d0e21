; Structures: a base structure, one derived from it (its first member is
; "parent"), methods, and an overloaded "+" for a vector.

Structure Shape
  String name := "shape"
EndStruct

Function Shape::Describe()
  Return "a " + THIS.name
EndFunc

Structure Circle : Shape
  Real radius := 1.0
EndStruct

Function Circle::Area()
  Return 3.14159 * THIS.radius * THIS.radius
EndFunc

Structure Vector
  Integer x
  Integer y
EndStruct

; Called for every binary operator on a Vector: code 0 is "+". Returning 0
; means done; a text is reported as the error.
Function Vector::@Operate(Integer code, Reference other)
  If code == 0
    THIS.x := THIS.x + other.x
    THIS.y := THIS.y + other.y
    Return 0
  EndIf
  Return "only + is defined for Vector"
EndFunc

Circle wheel
Vector position

Function main(Array args)
  wheel.parent.name := "wheel"
  wheel.radius := 2.0
  Vector step
  step.x := 3
  step.y := 4
  position := step + step
  ; methods are looked up in the object's own structure: Describe is
  ; reached through the parent part
  Return wheel.parent.Describe() + " of area " + String(wheel.Area())
EndFunc
