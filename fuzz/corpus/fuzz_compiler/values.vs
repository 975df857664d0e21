Hash h
Array a := {1, 2, 3}
String s := "x" + 'y'
Real r := 1.5E0
Integer big := 2147483648
Function main(Array args)
 h["k"] := a[1]
 For e | a
  s += e.Format()
 Next
 Begin named
  Integer q := ["big"]
 End
 Return s.GetLength() + h["k"] + (0AH and not 1) - -2
EndFunc
