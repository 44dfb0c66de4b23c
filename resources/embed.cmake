# Writes the bytes of INPUT as a C array NAME (with NAME_SIZE) into OUTPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLen)
math(EXPR size "${hexLen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "extern \"C\" const unsigned char ${NAME}[] = {\n${bytes}\n};\n"
  "extern \"C\" const unsigned long ${NAME}_SIZE = ${size};\n")
