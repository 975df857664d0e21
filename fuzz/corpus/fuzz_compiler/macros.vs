@Macro Square(v)
@ExitMacro v * v
@EndMacro
@Macro Thrice " thrice (%x)"
@For as i := 1 to 3
@Compile @arg[0]
@Next
@EndMacro
@Let @macromode := 1
@Let @limit := 4
@Literal "K" := 12
Integer count
Function main(Array args)
 thrice count := count + Square(3)
@If @limit > 3
 count := count + @limit + K
@ElseIf @isdefined("@linenum")
@Else
 count := 0
@EndIf
@Warning "n=" + @limit.Format()
 Return count
EndFunc
