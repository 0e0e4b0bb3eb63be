// Put in front of GStreamer in a test process: on request, a pipeline's next report that it has prerolled
// is held on the thread that posts it for as long as asked, before the pipeline's owner hears it, as a
// loaded machine holds that thread now and then. Every other message goes through as it came.
#include <gst/gst.h>

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<gulong> holdAsked { 0 };

struct OwnersHandler {
    GstBusSyncHandler handler;
    gpointer data;
    GDestroyNotify notify;
};

GstBusSyncReply holdingPrerollReport(GstBus *bus, GstMessage *message, gpointer data)
{
    const auto *owners = static_cast<OwnersHandler *>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE && GST_IS_PIPELINE(GST_MESSAGE_SRC(message))) {
        if (const gulong microseconds = holdAsked.exchange(0); microseconds != 0) {
            g_usleep(microseconds);
        }
    }
    return owners->handler(bus, message, owners->data);
}

void dropOwnersHandler(gpointer data)
{
    const auto *owners = static_cast<OwnersHandler *>(data);
    if (owners->notify != nullptr) {
        owners->notify(owners->data);
    }
    delete owners;
}

using SetSyncHandler = void (*)(GstBus *, GstBusSyncHandler, gpointer, GDestroyNotify);

} // namespace

extern "C" {

__attribute__((visibility("default"))) void kestrelune_hold_next_preroll_report(gulong microseconds)
{
    holdAsked = microseconds;
}

__attribute__((visibility("default"))) void gst_bus_set_sync_handler(
    GstBus *bus, GstBusSyncHandler func, gpointer user_data, GDestroyNotify notify)
{
    static const auto library = reinterpret_cast<SetSyncHandler>(dlsym(RTLD_NEXT, "gst_bus_set_sync_handler"));
    if (func == nullptr) {
        library(bus, nullptr, user_data, notify);
        return;
    }
    library(bus, &holdingPrerollReport, new OwnersHandler { func, user_data, notify }, &dropOwnersHandler);
}
}
