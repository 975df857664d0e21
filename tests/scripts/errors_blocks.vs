; Errors inside an included file carry that file's name and line; a
; failing line inside a macro or an @For body is named by its number there;
; the block left open at the end is reported once, for the innermost block.
Include "includes/faulty.vs"
@Macro Bad(v)
@Let v := v * 2
@Error "bad " + v.Format()
@EndMacro
Integer doubled := Bad(4)
@Macro Broken(v)
@Local w := v
@Let w := w 3
@EndMacro
@Warning Broken(1)
@For as @i := 1 to 3
@If @i == 2
@Error "pass " + @i.Format()
@EndIf
@Let no_such_variable := @i
@Next
  If fine
    Repeat
