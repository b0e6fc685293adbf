# The statically linked updater on a real kernel under QEMU, with emulated SCSI CD drives and, in
# the same boot, simulated drives behind the kernel's SCSI target (tcmu-simdrive): every model
# family written through SG_IO, compared with the same updater on the simulated ASPI library, and
# the Windows build's Discprog.exe under wine through the same kernel.
# The uncompressed kernel is kept in the build tree between runs (tests/kernel-cache).
if(TARGET discprog_static)
  set(DISCPROG_KERNEL_TEST_ARGS $<TARGET_FILE:discprog_static> ${CMAKE_BINARY_DIR}/tests/kernel-cache)
  if(TARGET tcmu-simdrive AND TARGET discprog-pack AND TARGET discprog_sim_aspi AND TARGET discprog)
    list(APPEND DISCPROG_KERNEL_TEST_ARGS $<TARGET_FILE:discprog> $<TARGET_FILE:discprog-pack>
         $<TARGET_FILE:discprog_sim_aspi> $<TARGET_FILE:tcmu-simdrive>)
    # Discprog.exe under wine in the same guest, through the same kernel.
    if(DISCPROG_WIN64_DIR)
      list(APPEND DISCPROG_KERNEL_TEST_ARGS ${DISCPROG_WIN64_DIR})
    endif()
  endif()
  add_test(NAME e2e_kernel_linux
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/kernel_linux.sh ${DISCPROG_KERNEL_TEST_ARGS})
  # One guest at a time (each takes a processor for minutes under TCG); the reference runs on
  # this machine are updater instances like those of the other end-to-end tests.
  set_tests_properties(e2e_kernel_linux PROPERTIES TIMEOUT 1200 RESOURCE_LOCK "qemu;linux_updater_instance" SKIP_RETURN_CODE 77)
endif()

# The handler's command ring on a mapping laid out as the kernel lays it out.
if(TARGET discprog_sim_tcmu_ring)
  add_executable(tcmu_ring_tests ${CMAKE_CURRENT_LIST_DIR}/kernel/command_ring_test.cpp)
  target_link_libraries(tcmu_ring_tests PRIVATE discprog_sim_tcmu_ring GTest::gtest_main)
  set_target_properties(tcmu_ring_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DISCPROG_TEST_OUTPUT_DIR})
  discprog_warnings(tcmu_ring_tests)
  add_test(NAME tcmu_ring_tests COMMAND tcmu_ring_tests)
  set_tests_properties(tcmu_ring_tests PROPERTIES TIMEOUT 120)
endif()
