# Writes the man page quorvel-service.1 from the program's own --help text, so that the two never
# differ: the usage lines become the synopsis, and each paragraph that starts at the left margin
# ("serve   answers ...", "--db    the SQLite ...") a tagged paragraph. The sections about the
# system service come from quorvel-service.1.in.
#   cmake -DPROGRAM=path/to/quorvel-service -DTEMPLATE=quorvel-service.1.in -DOUTPUT=out.1
#         -DVERSION=1.1 -P make_man_page.cmake
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()

# roff escapes: backslashes first, then hyphens as minus signs, and no line may start with a
# control character.
function(roff_escape out text)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(synopsis "")
set(commands "")
set(section usage)
foreach(line IN LISTS lines)
    if(line STREQUAL "Usage:")
        continue()
    endif()
    if(line STREQUAL "")
        set(section entries)
        continue()
    endif()
    if(section STREQUAL "usage")
        string(SUBSTRING "${line}" 2 -1 line)
        roff_escape(line "${line}")
        string(APPEND synopsis "${line}\n")
    elseif(line MATCHES "^([^ ]+) +(.*)$")
        roff_escape(tag "${CMAKE_MATCH_1}")
        roff_escape(text "${CMAKE_MATCH_2}")
        string(APPEND commands ".TP 8\n.B ${tag}\n${text}\n")
    else()
        string(STRIP "${line}" line)
        roff_escape(line "${line}")
        string(APPEND commands "${line}\n")
    endif()
endforeach()
if(synopsis STREQUAL "" OR commands STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --help has no usage lines or no paragraphs")
endif()
set(QUORVEL_MAN_SYNOPSIS "${synopsis}")
set(QUORVEL_MAN_COMMANDS "${commands}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
