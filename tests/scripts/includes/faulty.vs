Integer fine := 1
Integer broken := 1 +
Function opened()
