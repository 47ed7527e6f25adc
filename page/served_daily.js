// The daily loop's window parts: a confirmation that carries a check box ("다시 묻지 않기"),
// answered with whether it was ticked, and the mark of a question cut off before its answer
// came, with its retry.
  kDrawing.push('markCutOff');

  var checkedDialogs = {};  // dialog id → its check box
  var showPlainDialog = handlers.dialog;
  handlers.dialog = function (m) {
    showPlainDialog(m);
    if (m.kind !== 'confirm' || typeof m.check !== 'string' || !m.check) return;
    var box = document.querySelector('.served-dialog[data-dialog="' + String(m.dialog) + '"]');
    if (!box) return;
    var label = element('label');
    label.className = 'served-dialog-check';
    var check = element('input');
    check.type = 'checkbox';
    label.appendChild(check);
    label.appendChild(document.createTextNode(' ' + m.check));
    box.insertBefore(label, box.querySelector('.row'));
    checkedDialogs[m.dialog] = check;
  };
  var closePlainDialog = handlers.dialogClose;
  handlers.dialogClose = function (m) {
    delete checkedDialogs[m.dialog];
    closePlainDialog(m);
  };
  // The answer goes out through send(): it takes the box's state along.
  var sendPlain = send;
  send = function (type, fields) {
    if (type === 'dialogAnswer' && fields && checkedDialogs.hasOwnProperty(fields.dialog))
      fields.checked = checkedDialogs[fields.dialog].checked;
    return sendPlain(type, fields);
  };

  var cutStyle = element('style');
  cutStyle.textContent = [
    '.served-dialog-check{display:block;margin-top:4px;font-size:13px}',
    '.msg-container.cut-off .msg{opacity:.75}'
  ].join('\n');
  document.head.appendChild(cutStyle);

  // The question msgId got no answer because its turn was cut off; with retry it offers
  // "다시 시도", which asks it again where it stands.
  window.markCutOff = function (msgId, retry) {
    var wraps = document.querySelectorAll('.msg-container.user-wrap');
    for (var i = wraps.length - 1; i >= 0; i--) {
      if (wraps[i].dataset.msgId !== String(msgId)) continue;
      wraps[i].classList.add('cut-off');
      if (!retry || wraps[i].querySelector('.retry-link')) return;
      var link = window.makeActionLink('\uC774 \uC9C8\uBB38\uC744 \uB2E4\uC2DC \uBCF4\uB0C5\uB2C8\uB2E4',  // 이 질문을 다시 보냅니다
                                       '\uB2E4\uC2DC \uC2DC\uB3C4', 'chatui://retry/' + msgId);  // 다시 시도
      link.className = 'retry-link';
      link.setAttribute('aria-label', link.textContent);
      wraps[i].insertBefore(link, wraps[i].firstChild);
      return;
    }
  };

  // "↓ 최신" stands above the input bar, not over it; the bar grows with the question typed.
  var latestStyle = element('style');
  latestStyle.textContent = 'html #latest-button{bottom:var(--served-latest-bottom,18px)}';
  document.head.appendChild(latestStyle);
  function followInputBar() {
    document.documentElement.style.setProperty('--served-latest-bottom', (bottom.offsetHeight + 10) + 'px');
  }
  if (window.ResizeObserver) new ResizeObserver(followInputBar).observe(bottom);
  followInputBar();
