# cmake -DWEB_DIR=<web folder> -DNPM=<npm> -P npm-ci.cmake
# Runs `npm ci` when node_modules is missing or package-lock.json changed
# since the last install (the lock file's hash is kept inside node_modules).

file(SHA256 "${WEB_DIR}/package-lock.json" lock_hash)
set(marker "${WEB_DIR}/node_modules/.qvl-lock-sha256")
set(installed "")
if(EXISTS "${marker}")
  file(READ "${marker}" installed)
endif()
if(EXISTS "${WEB_DIR}/node_modules" AND installed STREQUAL lock_hash)
  return()
endif()

message(STATUS "npm ci in ${WEB_DIR}")
execute_process(
  COMMAND "${NPM}" ci --no-audit --no-fund
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${rc})")
endif()
file(WRITE "${marker}" "${lock_hash}")
