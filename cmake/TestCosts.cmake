# How long the longer tests run, in seconds of wall time (two at a time on the CI's flags; the edit core's under the
# sanitizers). ctest starts the costliest first, so a fresh build tree, which has no record of earlier runs, keeps
# every processor busy to the end instead of meeting a long test last: the sanitizer stage ran its three edit core
# programs in the order they were declared, the longest last and alone for a minute. Tests left out run in a few
# seconds and fill in after these, in the order they were declared. The figures need only keep their order: after a
# run, build/Testing/Temporary/CTestCostData.txt has ctest's own (its third column), which it prefers to these.
set(tessary_test_costs
    # The edit core under AddressSanitizer and UndefinedBehaviorSanitizer.
    editcore_ffi_test 108
    editcore_core_test 70
    editcore_agent_test 33
    # The gcc stage.
    tessary_export_test 84
    tessary_app_test 77
    tessary_composition_test 68
    tessary_agent_endpoint_test 57
    bench_agent_long_project_test 51
    tessary_project_test 49
    tessary_app_audio_test 45
    tessary_speech_test 44
    tessary_cli_test 44
    tessary_media_test 38
    tessary_speech_helper_test 36
    tessary_agent_endpoint_app_test 28
    tessary_library_test 26
    tessary_import_test 22
    quorvel_models_test 21
    tessary_editor_test 21
    tessary_mcp_sdk_test 13
    tessary_raviror_test 13
    tessary_playback_test 12
    brenvale_vocabulary_test 12
    brenvale_streaming_test 11
    brenvale_nemotron_test 11
    tessary_picture_test 11
    tessary_media_analysis_test 11
    examples_media_example_performance 9
    tessary_chat_controller_test 9
    transcript_normalizer_test 8
    tessary_chat_view_test 8
    brenvale_auxiliary_test 8
    examples_media_example_export 8
    tessary_app_speech_test 8
    tessary_view_models_test 8
    tarsel_json_test 7
    brenvale_asr_test 6
    examples_media_example_compose 6
    brenvale_audio_test 5)

# tessary_test_cost(<test>): gives a test added in this folder its cost from the table above, if it has one.
function(tessary_test_cost test)
    list(FIND tessary_test_costs ${test} at)
    if(at GREATER -1)
        math(EXPR at "${at} + 1")
        list(GET tessary_test_costs ${at} seconds)
        set_tests_properties(${test} PROPERTIES COST ${seconds})
    endif()
endfunction()
