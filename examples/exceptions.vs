; Exceptions: Throw (code, text) unwinds to the nearest Try; an error of
; the machine itself (here a division by zero) arrives with the code
; 80000000H and its message.

Array log

Function divide(Integer a, Integer b)
  If b == 0
    Throw (1, "no division by zero here")
  EndIf
  Return a / b
EndFunc

Function safe_divide(Integer a, Integer b)
  Try
    Return divide(a, b)
  Catch (Integer code, String text)
    log += "caught " + code.Format() + ": " + text
    Return 0
  EndTry
EndFunc

Function main(Array args)
  Integer total := safe_divide(10, 2) + safe_divide(1, 0)
  Try
    Integer zero
    total := total / zero
  Catch (Integer code, String text)
    log += "the machine said: " + text
  EndTry
  Return total
EndFunc
