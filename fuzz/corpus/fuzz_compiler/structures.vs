Structure Point
 Integer x := 1
 Integer y := 2
EndStruct
Function Point::Sum(Integer k)
 Return (THIS.x + THIS.y) * k
EndFunc
Structure Named : Point
 String name := 'p'
EndStruct
Data Limits
 Constant low := 3
 Constant high := 40
EndData
Function main(Array args)
 Point p
 p.x := 5
 Named n
 Return p.Sum(10) + n.parent.Sum(1) + Limits.high
EndFunc
