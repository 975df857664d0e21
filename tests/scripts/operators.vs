; Operator groups, their binding levels and grouping.
Integer left_minus, right_assign, not_sum, neg_times, bits_then_compare, or_then_xor, compare_then_equal
Integer arithmetic, division, modulo, bits, logic, unary, compound
Real mixed
String text, repeated
Integer indirect

Function main(Array args)
  left_minus := 10 - 3 - 2          ; (10 - 3) - 2
  Integer a, b
  a := b := 4                       ; right to left
  right_assign := a * 10 + b
  not_sum := not 1 + 1              ; not (1 + 1)
  neg_times := -2 * 3 + 1           ; ((-2) * 3) + 1
  bits_then_compare := 6 & 3 == 2   ; (6 & 3) == 2
  or_then_xor := 1 or 2 xor 3       ; (1 or 2) xor 3
  compare_then_equal := 1 < 2 == -1 ; (1 < 2) == -1
  arithmetic := 2 + 3 * 4 - 10 / 3 mod 2
  division := 7 / -2 * 100 + -7 / 2
  modulo := (7 mod -2) * 10 + (-7 % 2)
  bits := (12 and 10) * 10000 + (12 | 3) * 100 + (12 ^ 10) + (~0)
  ; the operand of "!" (like "not") takes in everything down to "+": !(0 * 10000 + lnot 5)
  ; the operand of "!" (as of "not") runs on past "*" and "+": !(0 * 10000 + lnot 5)
  logic := (2 land 0) * 1000 + (2 lor 0) * 100 + (2 && 3) * 10 + (0 || 0) + !0 * 10000 + lnot 5
  unary := +5 - -3
  compound := 1
  compound += 4
  compound *= 3
  compound -= 1
  compound /= 2
  compound %= 4
  compound |= 8
  compound &= 12
  compound ^= 5
  mixed := 3 + 0.5
  text := "ab" + 'c'
  text += "\t\"q\"\\"
  repeated := "ab" * 3 + "-" + "ab" * -2
  ; [text] names the variable the text spells
  Integer ab := 3
  indirect := [ "a" + "b" ] * 2
  Return (1 != 2) + (2 <= 2) * 10 + (3 >= 4) * 100 + (2 > 1) * 1000
EndFunc
