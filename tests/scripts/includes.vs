; Include: a name in code page 932 whose second byte is a backslash, "\"
; and "/" between folders, "<...>", ".." and a nested include, which is
; also looked up from this (the main) file's folder.
Include "表示.vs"
Include "includes\ソース.vs"
Include <includes/nested.vs>

Function main(Array args)
  Return from_kanji + from_folder + from_parent
EndFunc
