; Every statement at least once, with the results the loops must give.
; Int8 and Uint8 are made by name at run time: integers kept to 8 bits
DeclareType Int8, Uint8
ExternDef late_name
DeclareDef pending
Integer one := 1, zero, five := 2 + 3
Variable String greeting := "hi"
Constant LIMIT := 4, NAME := "limit"
Real half := 0.5
Array log
Hash table
Int8 narrow

Data Levels
  Constant low := 1, high := 9
  := 20
EndData
Data Flag : Integer

Function later_values()
  ; both are defined further down: one by name at run time, one at link
  Return late_name * 10 + pending
EndFunc

Function record(Integer value)
  log += value
EndFunc

Function classify(Integer n)
  If n < 0
    Return "negative"
  ElseIf n == 0
    Return "zero"
  ElseIf n < LIMIT
    String small := "small"
    Return small
  Else
    Return "large"
  EndIf
EndFunc

Function main(Array args)
  Integer total
  ; one-line If with Then and Else
  If (one) Then total := 1 Else total := 2
  If (zero) Then total := total + 10 Else total := total + 20
  ; Begin opens a namespace of its own
  Begin "inner"
    Integer hidden := 100
    total := total + hidden
  End
  ; While with Break and Continue
  Integer n
  While n < 10
    n := n + 1
    Continue If n mod 2 == 0
    Break If n > 7
    record(n)
  EndWhile
  ; Repeat runs its body before the test
  Repeat
    n := n - 3
  Until n < 0
  record(n)
  ; For: To, Step, Until, While and By, and the element form
  Integer s
  For i := 1 To 3
    s := s * 10 + i
  Next
  For i := 10 To 4 Step -3
    s := s * 10 + i mod 10
  Next
  For i := 1 Until i > 8 By i := i * 2
    s := s * 10 + i
  Next
  record(s)
  Array list := {3, 1, 2}
  Integer product := 1
  For e | list[k]
    product := product * (e + k)
  Next
  record(product)
  table["a"] := classify(-5)
  table["b"] := classify(0)
  table["c"] := classify(2)
  table["d"] := classify(9)
  table["e"] := STATIC.Levels[1] + Levels[2]
  table["f"] := NAME
  table["g"] := later_values()
  narrow := 200
  Uint8 low_bits := 300
  table["h"] := low_bits
  Return total
EndFunc
Integer late_name := 7
Integer pending := 3
