Integer from_current := 8
