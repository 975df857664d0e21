; main receives the command line's words as one Array of Strings.
Integer count
String joined

Function main(Array args)
  count := args.GetLength()
  For word | args[k]
    joined += "[" + word + "]"
  Next
  Return args
EndFunc
