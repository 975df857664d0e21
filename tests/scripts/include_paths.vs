; Run from the folder above: "表示.vs" is found in this file's folder,
; "scripts/includes/current_only.vs" only from the current directory.
Include "表示.vs"
Include "scripts/includes/current_only.vs"
