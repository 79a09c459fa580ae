#pragma once
// The desktop's media controls on Linux: an MPRIS player of our own on the
// session bus, fed by desktop_media_update.
namespace qirvo {

class AppHandle;

// Owns the name org.mpris.MediaPlayer2.qirvo and serves /org/mpris/MediaPlayer2
// while the program runs. Without a session bus there is no MPRIS player and
// no error. Call once, on the UI thread, after the managed states exist.
void start_mpris(AppHandle& app);

}  // namespace qirvo
