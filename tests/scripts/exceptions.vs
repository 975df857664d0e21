; Exceptions thrown, caught, rethrown and caught again across functions.
Array trail
String runtime_error
Integer runtime_code

Function inner(Integer n)
  If n > 2
    Throw (n, "too big")
  EndIf
  Return n * 10
EndFunc

Function middle(Integer n)
  Try
    Return inner(n)
  Catch (Integer code, String text)
    trail += "middle caught " + code.Format()
    ; rethrown with a new code: the caller's Try gets it
    Throw (code + 100, text + " again")
  EndTry
EndFunc

Function outer(Integer n)
  Try
    Return middle(n)
  Catch (Integer code, String text)
    trail += "outer caught " + code.Format() + ": " + text
    Return -1
  EndTry
EndFunc

; the thrown value is a local of the try block itself
Function thrown_local()
  Try
    Integer k := 41
    Throw (k)
  Catch (Integer c)
    Return c + 1
  EndTry
EndFunc

Function main(Array args)
  Integer sum := outer(1) + outer(5) + thrown_local()
  ; an error of an instruction is an exception with code 80000000H
  Try
    Integer zero
    sum := sum / zero
  Catch (Integer code, String text)
    runtime_code := code == 80000000H
    runtime_error := text
  EndTry
  ; a Try without a throw runs its body and skips the catch
  Try
    sum := sum + 1000
  Catch ()
    sum := 0
  EndTry
  Return sum
EndFunc
