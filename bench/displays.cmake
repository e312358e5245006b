# The main program's display load, rendered offscreen (prints CPU as percent of one core).
if(TARGET tonalis_displays)
    add_executable(bench_displays ${CMAKE_CURRENT_SOURCE_DIR}/displays_bench.cpp)
    target_compile_options(bench_displays PRIVATE ${TONALIS_WARNINGS})
    target_link_libraries(bench_displays PRIVATE tonalis_displays)
endif()
