Integer from_parent := 7
