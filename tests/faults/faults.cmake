# The fault shim and the driver it is preloaded into; fault_test.cpp runs them.
add_library(fault_shim SHARED ${CMAKE_CURRENT_SOURCE_DIR}/faults/fault_shim.c)
target_link_libraries(fault_shim PRIVATE ${CMAKE_DL_LIBS})
# The shim stands in front of the C library; sanitizers must not instrument it.
target_compile_options(fault_shim PRIVATE -fno-sanitize=all)
target_link_options(fault_shim PRIVATE -fno-sanitize=all)
add_executable(fault_driver ${CMAKE_CURRENT_SOURCE_DIR}/faults/fault_driver.cpp)
target_link_libraries(fault_driver PRIVATE vhm_main)
add_dependencies(faults_tests fault_shim fault_driver)
target_compile_definitions(faults_tests PRIVATE
  VHM_FAULT_SHIM="$<TARGET_FILE:fault_shim>" VHM_FAULT_DRIVER="$<TARGET_FILE:fault_driver>")
# The multi-process tables run once, in the plain build, not again under the sanitizers.
if(VHM_SANITIZE)
  target_compile_definitions(faults_tests PRIVATE VHM_SANITIZED)
endif()
