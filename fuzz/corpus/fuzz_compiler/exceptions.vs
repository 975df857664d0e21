Function fail(Integer code)
 Throw (code, 'bad')
EndFunc
Function main(Array args)
 Integer seen
 Try
  Integer inner := 4
  fail(inner)
 Catch (Integer code, String text)
  seen := code * 10 + text.GetLength()
 EndTry
 Try
  seen := seen + 1 / 0
 Catch ()
 EndTry
 Return seen
EndFunc
