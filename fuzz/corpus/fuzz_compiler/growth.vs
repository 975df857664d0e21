; Text that doubles without end: the run ends at the memory limit.
Function main(Array args)
  String s := "abcdefghijklmnop"
  While 1
    s := s + s
  EndWhile
  Return s.GetLength()
EndFunc
