# Run by cpack on the staged files before it packs them (CPACK_PRE_BUILD_SCRIPTS, when
# windows-cpack.cmake signs): the programs and DLLs, plugins included, signed in place.
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*.exe"
     "${CPACK_TEMPORARY_DIRECTORY}/*.dll")
if(NOT programs)
  message(FATAL_ERROR "windows-sign.cmake: nada para assinar em ${CPACK_TEMPORARY_DIRECTORY}")
endif()
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/windows-sign.sh ${programs} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "windows-sign.cmake: a assinatura dos arquivos do pacote falhou")
endif()
