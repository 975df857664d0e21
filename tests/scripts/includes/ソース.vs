Integer from_folder := 6
