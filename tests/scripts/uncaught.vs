; A throw that nothing catches ends the run: no globals are printed.
Integer reached

Function fail()
  Throw (3, "nobody catches this")
EndFunc

Function main(Array args)
  reached := 1
  fail()
  reached := 2
EndFunc
