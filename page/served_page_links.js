  // The page's links that are not an icon's (a starter question, the answer's version switch)
  // reach the engine as the icons' do, over the socket instead of a navigation.
  if (typeof window.followLink === 'function') {
    window.followLink = function (url) {
      send('ChatWebBrowserShouldStartLoadWithRequest', { url: url });
    };
  }

  // A text the engine puts in the input box (a starter question, a question to edit) is there
  // to be finished: the caret goes after its last character and the box shows that end.
  handlers.setPrompt = function (m) {
    prompt.value = m.text;
    prompt.focus();
    var end = prompt.value.length;
    prompt.setSelectionRange(end, end);
    prompt.scrollTop = prompt.scrollHeight;
  };
