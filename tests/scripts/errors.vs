; Each error is reported with its line, and compiling goes on after it.
Integer a := x
Integer b
b = 2
Function f(Integer n)
  Return undefined_name + 1
  EndWhile
  n := 1 2
  If n
  EndIf junk
  Throw 1
EndFunc
Function f()
EndFunc
@Error "stopped " + "here"
While 1
  b := b + 1
