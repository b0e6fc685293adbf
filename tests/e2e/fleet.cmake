# The fleet summary's command line over reports, and the deployment recipe in examples/ansible
# run by Ansible against local inventory hosts beside simulated drives. The test runs in network
# and mount namespaces of its own with a private /run, so that the updater's check for a running
# copy meets no other test's updater: it needs no lock shared with them.
if(TARGET discprog_sim_aspi AND TARGET discprog-fleet)
  add_test(NAME e2e_fleet_ansible
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fleet_ansible.sh $<TARGET_FILE:discprog> $<TARGET_FILE:discprog-fleet>
            $<TARGET_FILE:discprog_sim_aspi> ${PROJECT_SOURCE_DIR}/examples/ansible/discprog.yml)
  set_tests_properties(e2e_fleet_ansible PROPERTIES TIMEOUT 600)
endif()

# The PowerShell of the deployment guide through a PowerShell parser (the tree-sitter grammar,
# fetched from the npm registry into the build tree the first time): syntax only.
add_test(NAME e2e_deployment_powershell
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/deployment_powershell.sh ${PROJECT_SOURCE_DIR}/docs/deployment.md
          ${CMAKE_BINARY_DIR}/powershell-parser)
set_tests_properties(e2e_deployment_powershell PROPERTIES TIMEOUT 600)
