# Machine link: a 100 MiB design-file upload on loopback beside a plain copy
# of the same bytes, and get_devices' search over 50 simulated machines in
# network namespaces (root only).
add_executable(zovid_upload_bench ${CMAKE_CURRENT_LIST_DIR}/zovid_upload_bench.cpp)
target_link_libraries(zovid_upload_bench PRIVATE qvl_zovid qvl_sim qvl_warnings)

add_executable(zovid_discovery_bench ${CMAKE_CURRENT_LIST_DIR}/zovid_discovery_bench.cpp)
target_link_libraries(zovid_discovery_bench PRIVATE qvl_zovid qvl_sim qvl_warnings)
