Integer from_kanji := 5
String kanji_text := "•\Ž¦"
