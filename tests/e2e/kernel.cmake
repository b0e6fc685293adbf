# The statically linked updater on a real kernel under QEMU, with emulated SCSI CD drives. The
# uncompressed kernel is kept in the build tree between runs (tests/kernel-cache).
if(TARGET discprog_static)
  add_test(NAME e2e_kernel_linux
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/kernel_linux.sh $<TARGET_FILE:discprog_static>
            ${CMAKE_BINARY_DIR}/tests/kernel-cache)
  set_tests_properties(e2e_kernel_linux PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
endif()
