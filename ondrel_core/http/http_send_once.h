#pragma once
// One request that reaches its peer at most once.
//
// HttpClient::send runs on a pooled connection of the network stack, and the stack
// writes a request again by itself when a reused connection closes before the answer
// begins. That is harmless for a read and wrong for a request that acts, such as a
// device restart: the device restarts, drops the connection, and gets the request
// a second time when it comes back. sendOnce writes the request exactly once:
//
//   HttpResponse r = co_await sendOnce(client, HttpRequest::get(url).withQuery(params));
//
// It takes the client's settings (base address, connect and receive time-outs,
// deadline, body limit, status rule, body handling, headers, certificate policy) with
// the request's own overrides, opens a connection of its own (TLS for https; a
// certificate policy decides during the handshake, before anything is sent), writes
// the request once with "Connection: close", reads the status line, the headers and
// the body (by its length, in chunks, or up to the close; see HttpAnswerParser for
// what is read and the bounds), and closes the connection. The socket takes at most
// 64 KB off the connection before that is read, so a peer faster than the reading
// waits in the network instead of in memory, and a turn of the event loop stays short.
// Nothing is written again, whatever happens to the connection.
//
// Failures are HttpException of the same types as HttpClient::send: a connection that
// closes before the answer is complete is Unknown with a socket inner error
// (RemoteHostClosedError); a refused port ConnectionError; silence ReceiveTimeout; a
// rejected certificate BadCertificate; a status the rule refuses BadResponse with the
// answer; a JSON answer that does not parse Unknown with the answer; a body over the
// limit Unknown ("answer larger than N bytes"); a malformed answer Unknown with a
// protocol inner error (also more than 16 interim answers: "more than 16 interim
// answers"). Redirects are not followed (a 3xx answer goes to the status
// rule). Closing the client does not end a running sendOnce; use a cancel token.
#include "ondrel_core/http/http_client.h"

namespace ondrel {

/// Sends `request` once on a connection of its own (see the file comment). The client
/// is read when the call is made; it need not outlive the request.
QCoro::Task<HttpResponse> sendOnce(const HttpClient &client, HttpRequest request);

} // namespace ondrel
