DeclareType Node
DeclareDef Integer later
Structure Node
 Integer v
EndStruct
Function Node::operator+(Node other)
 Return v + other.v
EndFunc
Function f(Integer a, String b)
 If a > 1 Then Return LEAVE f(a - 1, b) Else Return b
EndFunc
Function main(Array args)
 Node x, y
 GLOBAL.later := 3
 Return f(3, "s")
EndFunc
Integer later := 1
