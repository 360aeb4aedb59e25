# The rooms' door rule, checked on every build:
#
#     cmake -DROOT=<a source tree> -P cmake/check_rooms.cmake
#
# The rooms, each a folder of ROOT, go one way: text <- host <- ooxml <- table <-
# report_reader <- pipeline <- desktop <- apps. A file of a room includes headers of its own
# room and of the rooms to its left, never of one to its right, and never another room's detail/ headers (they are
# that room's own). Every room includes the others by their folder ("table/xlsx.hpp"), so
# one #include line says which door it goes through. Only desktop and apps include Qt, so
# that the command-line programs build without it. Fails with one line per wrong include.

set(rooms text host ooxml table report_reader pipeline desktop apps)

if(NOT ROOT)
  message(FATAL_ERROR "check_rooms.cmake: give -DROOT=<source tree>")
endif()
file(REAL_PATH "${ROOT}" ROOT)

set(wrong_doors "")
set(files_read 0)
foreach(room IN LISTS rooms)
  list(FIND rooms ${room} room_place)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${room}/*.hpp ${ROOT}/${room}/*.cpp
       ${ROOT}/${room}/*.h)
  foreach(file IN LISTS files)
    math(EXPR files_read "${files_read} + 1")
    if(NOT room MATCHES "^(desktop|apps)$")
      file(STRINGS ${ROOT}/${file} qt_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<Q[A-Za-z]+>")
      foreach(line IN LISTS qt_includes)
        string(STRIP "${line}" line)
        string(APPEND wrong_doors "\n  ${file}: ${line}, but only desktop and apps use Qt")
      endforeach()
    endif()
    file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" target_room "${header}")
      list(FIND rooms "${target_room}" target_place)
      if(target_place EQUAL -1)
        continue()
      endif()
      if(target_place GREATER room_place)
        string(APPEND wrong_doors
               "\n  ${file}: includes \"${header}\" of ${target_room}, a room to the right of ${room}")
      elseif(NOT target_room STREQUAL room AND header MATCHES "^[^/]+/detail/")
        string(APPEND wrong_doors
               "\n  ${file}: includes \"${header}\", a detail header of ${target_room}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(files_read EQUAL 0)
  message(FATAL_ERROR "check_rooms.cmake: no room's file below ${ROOT}")
endif()
if(wrong_doors)
  list(JOIN rooms " <- " order)
  message(FATAL_ERROR
          "Includes against the rooms' order ${order} (docs/ARCHITECTURE.md):${wrong_doors}")
endif()
