# Sanitizer builds of the whole tree. Qt itself is not instrumented; what we
# check is our own code.
if(METERLARK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(METERLARK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT METERLARK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "METERLARK_SANITIZE must be '', 'address' or 'thread'")
endif()
