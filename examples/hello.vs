; Hello: run it with  build/src/app/vormula-run examples/hello.vs [WORDS...]
; vormula-run prints what main returned and every global variable.

String greeting := "Hello"
Integer word_count

Function main(Array args)
  word_count := args.GetLength()
  String text := greeting + ", world"
  For word | args[k]
    text += " " + word
  Next
  Return text + "!"
EndFunc
