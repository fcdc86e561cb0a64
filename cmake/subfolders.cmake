# tolv_add_subfolders(): adds every folder beside the calling CMakeLists.txt that has one of its own, in name
# order, so that a new folder needs no line elsewhere.
function(tolv_add_subfolders)
  file(GLOB FOLDERS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT FOLDERS)
  foreach(FOLDER IN LISTS FOLDERS)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${FOLDER}/CMakeLists.txt)
      add_subdirectory(${FOLDER})
    endif()
  endforeach()
endfunction()
