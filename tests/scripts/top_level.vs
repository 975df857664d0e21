; Without main only the top-level code runs, after the globals are made;
; nothing else is printed for main.
Integer runs := 1
Array order

Function note(String what)
  order += what
  runs := runs + 1
EndFunc

note("first")
If runs == 2
  note("second")
EndIf
