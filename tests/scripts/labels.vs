; Labels and Goto, a public label entered as a function of its own, and
; tail calls that go 100 000 deep without growing the stack.
Integer skipped, deep, countdown

Function jumps()
  Integer n
  Goto Forward
  skipped := 1
  Label Forward
  n := n + 1
  While n < 10
    Integer inside := n
    If inside == 3
      Goto Out
    EndIf
    n := n + 1
  EndWhile
  Label Out
  Return n
EndFunc

Function Work(Integer n)
  Integer base := 7
  Label Public Resume
  Return base * 100 + n
EndFunc

Function down(Integer n, Integer total)
  If n == 0
    Return total
  EndIf
  Return LEAVE down(n - 1, total + 1)
EndFunc

Function main(Array args)
  deep := down(100000, 0)
  Label Again
  countdown := countdown + 1
  If countdown < 5
    Goto Again
  EndIf
  Return jumps() * 10000000 + Resume@Work(5) * 1000 + Work(1) mod 1000
EndFunc
