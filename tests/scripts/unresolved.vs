; A name announced with DeclareDef but never defined is left unresolved
; when the program is linked.
DeclareDef missing

Function main(Array args)
  Return missing
EndFunc
