; Structures with a parent, methods, and operator overloads that succeed,
; refuse with 1 and refuse with a text.
Structure Shape
  String name := "shape"
  Integer sides
EndStruct

Function Shape::Describe(String prefix)
  Return prefix + THIS.name + "/" + THIS.sides.Format()
EndFunc

Structure Square : Shape
  Integer side := 2
EndStruct

Function Square::Area()
  Return THIS.side * THIS.side
EndFunc

Structure Vec
  Integer x
  Integer y
EndStruct

Function Vec::@Operate(Integer code, Reference other)
  If code == 0
    THIS.x := THIS.x + other.x
    THIS.y := THIS.y + other.y
    Return 0
  ElseIf code == 2
    THIS.x := THIS.x * other
    THIS.y := THIS.y * other
    Return 0
  EndIf
  Return "Vec has no operator " + code.Format()
EndFunc

Function Vec::@UnaryOperate(Integer code)
  If code == 1
    THIS.x := -THIS.x
    THIS.y := -THIS.y
    Return 0
  EndIf
  Return 1
EndFunc

Function Vec::@Compare(Reference result, Integer code, Reference other)
  If code == 1
    result := THIS.x == other.x land THIS.y == other.y
    Return 0
  EndIf
  Return 1
EndFunc

Square square
Vec sum, scaled, negated
Array refusals
Integer equal, unequal

Function attempt(Integer which)
  Vec a
  Try
    If which == 0
      a := a - a
    ElseIf which == 1
      Return a < a
    Else
      a := not a
    EndIf
  Catch (Integer code, String text)
    refusals += text
  EndTry
EndFunc

Function main(Array args)
  square.parent.name := "square"
  square.parent.sides := 4
  square.side := 3
  Vec a, b
  a.x := 1
  a.y := 2
  b.x := 10
  b.y := 20
  sum := a + b
  scaled := a * 5
  negated := -b
  equal := sum == sum
  unequal := sum == a
  For i := 0 To 2
    attempt(i)
  Next
  Return square.parent.Describe("a ") + " of area " + square.Area().Format()
EndFunc
