#pragma once
// Native dialogs. Each call shows its dialog on the main thread and resumes
// the awaiting coroutine on its own executor with the operator's answer.
// Never await them from the main thread itself.

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace qvl::shell {

struct FileFilter {
  std::string name;                     // "Görseller"
  std::vector<std::string> extensions;  // without dot: {"png", "jpg"}
};

struct OpenFileOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::string default_path;  // a folder, or a file to preselect; may be empty
};

// default_path may name the file to suggest ("cihazlar.json") or a path.
using SaveFileOptions = OpenFileOptions;

enum class MessageKind { info, warning, error };

struct MessageOptions {
  std::string title;  // empty: the product name
  std::string message;
  MessageKind kind = MessageKind::info;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen file's path, or nothing when the operator cancelled.
  virtual asio::awaitable<std::optional<std::string>> open_file(OpenFileOptions options) = 0;
  virtual asio::awaitable<std::optional<std::string>> save_file(SaveFileOptions options) = 0;
  // A message with one button.
  virtual asio::awaitable<void> message(MessageOptions options) = 0;
  // Yes / No: true for Yes.
  virtual asio::awaitable<bool> ask(MessageOptions options) = 0;
  // OK / Cancel: true for OK.
  virtual asio::awaitable<bool> confirm(MessageOptions options) = 0;
};

}  // namespace qvl::shell
