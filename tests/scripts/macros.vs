; Compile-time code: literals and text macros, function and statement
; macros, @If regions, @Let, @Local, @Compile and @For loops.
@Literal "GREETING" := "\"hello\""
Constant BASE := 10

@Macro Square(v)
@ExitMacro v * v
@EndMacro

@Macro SumTo(n)
@Local total := 0
@For as @k := 1 to n
@Let total := total + @k
@Next
@ExitMacro total
@EndMacro

@Macro Twice " twice (%x)"
@Compile @arg[0]
@Compile @arg[0]
@EndMacro
@Let @macromode := 1

String greeting := GREETING
Integer squares := Square(BASE) + Square(2)
Integer sums := SumTo(4) * 100 + SumTo(1)

@If BASE > 50
Integer size := 3
@ElseIf BASE > 5
Integer size := 2
@Else
Integer size := 1
@EndIf

@For as @i := 1 to 3
Integer @<"value" + @i.Format()> := @i * BASE
@Next

@Warning "BASE is " + BASE.Format()

; a macro removed is gone: the name is free for another definition
@Macro Gone(v)
@ExitMacro 1
@EndMacro
@UndefMacro Gone
@Macro Gone(v)
@ExitMacro v + 100
@EndMacro
Integer gone := Gone(5)

Integer counter

Function main(Array args)
  twice counter := counter + Square(3)
  @Compile "counter := counter + 1"
  Return @linenum
EndFunc
