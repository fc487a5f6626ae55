// One client connection of the relay: reads its requests one after another, routes each
// and answers it (handleUpload, handleDownload, the router's redirects and 404s), for as
// long as the client keeps the connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/item_store.h"

namespace tavrin::server {

// Serves the connection until it closes. Reads `config`; store must outlive the task.
boost::asio::awaitable<void> ServeConnection(boost::asio::ip::tcp::socket socket, ItemStore& store);

}  // namespace tavrin::server
