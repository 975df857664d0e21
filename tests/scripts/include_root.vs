; Run with the include root "includes": only files inside it open.
Include "includes\ソース.vs"
Include "表示.vs"
Include "includes/../表示.vs"
