Integer total
Function main(Array args)
 Integer n := 0
 While n < 5
  Integer w := n
  n := n + 1
  If w == 3
   Continue
  EndIf
  total := total + w
 EndWhile
 Repeat
  n := n - 1
 Until n < 2
 For i := 1 To 3
  total := total + i * 10
 Next
 For k := 0 To 9 Step 3
  Break If k > 5
 Next
 Return total
EndFunc
