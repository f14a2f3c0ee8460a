/* Counters shared between the project-model tests and the fake edit-core library they load. The test program
 * defines tessary_fake_counters; the fake library counts into it, so the counts survive the library's unloading. */
#ifndef TESSARY_FAKE_CORE_COUNTERS_H
#define TESSARY_FAKE_CORE_COUNTERS_H

struct TessaryFakeCounters {
    int loads;            /* library constructors run */
    int unloads;          /* library destructors run (the image was unmapped) */
    int sessions_created; /* by tessary_session_new and tessary_session_clone */
    int sessions_freed;
    int texts_returned; /* texts handed to the caller */
    int texts_freed;    /* texts given back with tessary_buffer_free */
    int creates;        /* tessary_session_new calls */
    int applies;        /* tessary_apply calls */
};

#endif
