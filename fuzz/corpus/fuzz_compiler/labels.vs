Function Work(Integer n)
 Integer base := 7
 Goto Skip
 base := 0
 Label Skip
 While n < 100
  Integer step := 30
  n := n + step
  Goto Done
 EndWhile
 Label Public Resume
 Label Done
 Return base * 1000 + n
EndFunc
Function main(Array args)
 Return Work(1) + Resume@Work(2)
EndFunc
