# cmake -DIN=file -DOUT=file.bz2 -P bzip2.cmake: compresses to a temporary name, then moves it into place.
execute_process(COMMAND bzip2 -9 -c "${IN}" OUTPUT_FILE "${OUT}.tmp" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}.tmp")
  message(FATAL_ERROR "bzip2 failed on ${IN}")
endif()
file(RENAME "${OUT}.tmp" "${OUT}")
