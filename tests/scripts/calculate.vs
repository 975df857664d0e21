; String "Calculate" evaluates text as a compile-time expression while the
; program runs; a failure leaves its message in the argument.
String message := "not yet"
Integer value

Function main(Array args)
  value := ("2 * (3 + 4)").Calculate(message)
  Return ("1 +").Calculate(message)
EndFunc
