; Compile-time code: a function macro, a statement macro, a text macro and
; an @For loop that writes declarations. @Warning prints while compiling.

Constant SIZE := 3

@Macro Cube(v)
@ExitMacro v * v * v
@EndMacro

; A statement macro: "twice STATEMENT" compiles the statement two times.
; Statement macros are tried only while @macromode has bit 0 set.
@Macro Twice " twice (%x)"
@Compile @arg[0]
@Compile @arg[0]
@EndMacro
@Let @macromode := 1

; Three globals, item1 to item3, each with its cube.
@For as @n := 1 to SIZE
Integer @<"item" + @n.Format()> := Cube(@n)
@Next

@Warning "made " + SIZE.Format() + " items"

Integer clicks

Function main(Array args)
  twice clicks := clicks + 1
  Return item1 + item2 + item3
EndFunc
