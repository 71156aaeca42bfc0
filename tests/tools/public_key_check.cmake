# The release build's check of MORVANE_PUBLIC_KEY (cmake/check_public_key.py): a real P-256
# key passes; a key of the right length whose point is off the curve, or that is no key, fails.
file(READ "${SOURCE}/tests/fixtures/keys/public.txt" good)
string(STRIP "${good}" good)
# One character changed in the middle of X: still Base64 of 91 bytes, no longer on the curve.
string(REPLACE "hXzz" "hXzy" off_curve "${good}")
string(SUBSTRING "${good}" 0 36 header)
set(zero_point "${header}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==")
if(off_curve STREQUAL good)
  message(FATAL_ERROR "the test key no longer holds the text this test changes")
endif()
string(REPLACE "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcD" "MFkwEwYHKoZIzj0CAQYFK4EEACIDQgAE" other_curve "${good}")

foreach(case "0;${good}" "1;${off_curve}" "1;${zero_point}" "1;${other_curve}" "1;not base64!")
  list(GET case 0 expected)
  list(GET case 1 key)
  execute_process(COMMAND "${PYTHON}" "${SOURCE}/cmake/check_public_key.py" "${key}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE said)
  if(NOT rc EQUAL expected)
    message(FATAL_ERROR "check_public_key.py '${key}' exited ${rc}, expected ${expected}: ${said}")
  endif()
endforeach()
