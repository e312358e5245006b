# The main window's equalizer front, offscreen: a correction tick and the display arithmetic.
if(TARGET tonalis_app_windows_main)
    add_executable(bench_bands ${CMAKE_CURRENT_SOURCE_DIR}/bands_bench.cpp)
    target_compile_options(bench_bands PRIVATE ${TONALIS_WARNINGS})
    target_link_libraries(bench_bands PRIVATE tonalis_app_windows_main benchmark::benchmark)
endif()
