// SPDX-License-Identifier: MIT
// The names of the hostile-peer fuzzer's bus: the library's server, its object, the
// peer, and the Hola the subscriber listens for.
#ifndef VEXA_FUZZ_HOSTILE_NAMES_H
#define VEXA_FUZZ_HOSTILE_NAMES_H

namespace hostile {

constexpr char kServerName[] = "org.example.Hostile.Server";
constexpr char kPath[] = "/org/example/Hostile/Server";
constexpr char kParentPath[] = "/org/example/Hostile";
constexpr char kChildPath[] = "/org/example/Hostile/Server/Child";
constexpr char kObjectInterface[] = "org.example.Hostile.Object";
constexpr char kPeerName[] = "org.example.Hostile.Peer";
constexpr char kPeerPath[] = "/org/example/Hostile/Peer";
constexpr char kPeerInterface[] = "org.example.Hostile.Peer";
// The library's calls to the peer, which the peer answers at the end of each input.
constexpr char kAnswerMethod[] = "Answer";
// The subscriber hears "Hola" from the owner of kPeerName at kPath, with kServerName as
// interface: the very names of the server's own signals, which must run nothing there.
constexpr char kHola[] = "Hola";
constexpr char kSync[] = "Sync";

}  // namespace hostile

#endif
