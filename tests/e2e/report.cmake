# The per-drive report and the dry run of the real Linux updater beside simulated drives.
if(TARGET discprog_sim_aspi)
  add_test(NAME e2e_report_linux
    COMMAND ${DISCPROG_OWN_INSTANCE} bash ${CMAKE_CURRENT_LIST_DIR}/report_linux.sh $<TARGET_FILE:discprog>
            $<TARGET_FILE:discprog-pack> $<TARGET_FILE:discprog_sim_aspi>)
  set_tests_properties(e2e_report_linux PROPERTIES TIMEOUT 300 RESOURCE_LOCK linux_updater_instance)
endif()
if(DISCPROG_WIN64_DIR)
  add_test(NAME e2e_report_windows_x86_64
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/report_windows.sh ${DISCPROG_WIN64_DIR})
  set_tests_properties(e2e_report_windows_x86_64 PROPERTIES TIMEOUT 600)
  discprog_wine_test(e2e_report_windows_x86_64 x86_64)
endif()
