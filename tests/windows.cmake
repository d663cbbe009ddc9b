# The Windows build's tests (scripts/windows.sh): run under Wine through the emulator that
# CMAKE_CROSSCOMPILING_EMULATOR names, against the throwaway server over TCP. Wine hands no QT_*
# variable to a Windows program, hence the platform on the command line. Each test program has
# a database of its own (t_windows_...), apart from the Linux build's run of the same program.
# The programs marked "linux:" in CMakeLists.txt's list run in the Linux build only: those that
# start, kill and freeze servers of their own (the other faults/*, through Unix processes and
# signals; faults/tls finds its server with TLS started by scripts/windows.sh), the cluster,
# data/connection (its cases name Unix sockets and .so files), data/settings_file (symbolic links;
# what Save() writes is checked here by data/private_file and data/settings_values), and
# data/sortkeys, whose reference order is QCollator's: under Wine that is Wine's CompareStringEx,
# which weighs punctuation otherwise than the order the grid learns from it. Those marked
# "windows:" check what only Windows has.
tarvelo_tests_of(linux windows_tests)
foreach(test ${windows_tests})
  string(REPLACE "/" ";" parts ${test})
  list(GET parts 0 room)
  list(GET parts 1 name)
  set(target ${room}_test_${name})
  add_executable(${target} ${room}/test_${name}.cpp)
  tarvelo_test_helpers(${room} ${name} helpers)
  target_link_libraries(${target} PRIVATE ${helpers})
  # A program without widgets takes no -platform.
  file(STRINGS ${room}/test_${name}.cpp guiless REGEX "QTEST_GUILESS_MAIN")
  if(guiless)
    add_test(NAME windows_${target} COMMAND ${target})
  else()
    add_test(NAME windows_${target} COMMAND ${target} -platform offscreen)
  endif()
  set_tests_properties(windows_${target} PROPERTIES
    ENVIRONMENT "TARVELO_TEST_NAME=windows_${target}" LABELS windows)
endforeach()

tarvelo_add_fake_clients(data_test_clientlibrary)

# The installer, installed silently under Wine and started on the test server, then removed.
add_test(NAME windows_package_install
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/install-windows.sh
                 ${CMAKE_BINARY_DIR}/tarvelo-${PROJECT_VERSION}-win64-setup.exe)
# This version installed, then an installer of the next version run over it, keeping the settings;
# refused first while this version runs.
add_test(NAME windows_package_upgrade
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/upgrade-windows.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                 $<TARGET_FILE:tarvelo_next> ${TARVELO_NEXT_VERSION})
# The installer signed with a throwaway certificate, and every signature in it checked.
add_test(NAME windows_package_signing
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/sign-windows.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
# All three install into the one Wine prefix: they take turns.
set_tests_properties(windows_package_install windows_package_upgrade windows_package_signing
                     PROPERTIES LABELS windows RESOURCE_LOCK wine_install)
