// The exit statuses of private_copy_peer, which the tests read as its answer.
#pragma once

namespace refhost {

constexpr int kPeerLoaded = 0;   // it did what it was asked; the last load succeeded
constexpr int kPeerRefused = 3;  // the last load failed with a HostError
constexpr int kPeerBroken = 4;   // anything else went wrong; its output says what

}  // namespace refhost
